// A copy of this worker's built interface that speaks to `origin` instead of
// the fake service: the bundle names its service origin as one literal, so a
// copy with it replaced is what a build for `origin` gives, without a build.
import { cpSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SERVICE } from './harness';

export function uiFor(origin: string): string {
  const from = process.env.QUORIN_UI_DIR as string;
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-run-ui-'));
  cpSync(from, dir, { recursive: true });
  let found = 0;
  for (const e of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!e.isFile() || !/\.(js|html|css)$/.test(e.name)) continue;
    const f = path.join(e.parentPath, e.name);
    const text = readFileSync(f, 'utf8');
    if (!text.includes(SERVICE)) continue;
    found++;
    writeFileSync(f, text.split(SERVICE).join(origin));
  }
  if (!found) throw new Error(`the built interface in ${from} does not name its service origin ${SERVICE}`);
  return dir;
}
