import AxeBuilder from '@axe-core/playwright';
import type { Page } from 'playwright-core';

// The serious and critical findings of axe on the page as it stands, one line each.
export async function axeFindings(page: Page): Promise<string[]> {
  const r = await new AxeBuilder({ page }).analyze();
  return r.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}
