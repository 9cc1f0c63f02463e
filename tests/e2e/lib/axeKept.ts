// axe's serious and critical findings like lib/axe.ts, for pages that are
// checked again and again: the engine goes into a document once and the
// results are finished in that page. The builder puts the source (over half a
// megabyte) into the page at every run and finishes in a new blank page with
// the source again, which costs several times the rules' own run.
// The rules and their options are the builder's: runPartial on the document,
// finishRun on its one partial result. A page with frames gets the builder
// itself, which runs axe inside each frame.
import AxeBuilder from '@axe-core/playwright';
import axe, { type AxeResults } from 'axe-core';
import type { Page } from 'playwright-core';

const CONTEXT = { exclude: [], include: [] };
const CONFIGURE = `axe.configure({ allowedOrigins: ['<same_origin>'], branding: { application: 'playwright' } })`;

async function results(page: Page): Promise<AxeResults> {
  if ((await page.evaluate(() => (window as any).axe?.version ?? null)) !== axe.version) {
    await page.evaluate(axe.source);
    await page.evaluate(CONFIGURE);
  }
  const frames = await page.evaluate((c) => (window as any).axe.utils.getFrameContexts(c).length as number, CONTEXT);
  if (frames > 0) return new AxeBuilder({ page }).analyze();
  return page.evaluate(async (c) => {
    const a = (window as any).axe;
    return a.finishRun([await a.runPartial(c, {})], {});
  }, CONTEXT);
}

export async function axeFindingsKept(page: Page): Promise<string[]> {
  const r = await results(page);
  return r.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}
