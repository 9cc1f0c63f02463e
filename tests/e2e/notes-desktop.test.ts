// Saving a note inside the window: the save dialog proposes the file name and
// the file-system plug-in writes the exact text.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge } from './lib/bridge';
import { until } from './lib/harness';
import { freshUser, noneBlocked, openGuarded, shellPage, type Guarded } from './lib/pages';

let b: Guarded;
const bridge = new Bridge();
beforeAll(async () => {
  b = await openGuarded();
});
afterAll(async () => {
  await bridge.close();
  noneBlocked(b);
  await b.close();
});

describe('notes in the window', () => {
  it('"İndir" writes {title}.md through the dialog; cancelling writes nothing', async () => {
    const page = await shellPage(b, bridge, '/storage/notes', { user: freshUser('not') });
    await page.click('[data-test=note-new]');
    await page.fill('[data-test=ed-title]', 'Çarşı');
    await page.fill('[data-test=ed-content]', 'ğüşİ — ✓');
    await page.click('[data-test=ed-save]');
    await page.waitForSelector('[data-test=ed-image-add]');
    await page.click('[data-test=ed-close]');
    await page.click('[data-note=Çarşı]');
    const target = path.join(bridge.dir, 'kayit.md');
    bridge.dialogAnswer(target);
    await page.click('[data-test=viewer-download]');
    await until(() => existsSync(target), 'written');
    expect(bridge.dialogs.at(-1)).toMatchObject({ kind: 'save', options: { defaultPath: 'Çarşı.md' } });
    expect(readFileSync(target, 'utf8')).toBe('# Çarşı\n\nğüşİ — ✓');
    await until(async () => (await page.textContent('[data-test=status]').catch(() => '')) === 'İndirildi', 'status');

    const before = bridge.files().length;
    bridge.dialogAnswer(null);
    await page.click('[data-test=viewer-download]');
    await until(() => bridge.dialogs.length === 2, 'second dialog');
    expect(bridge.files().length).toBe(before);
    await page.close();
  });
});
