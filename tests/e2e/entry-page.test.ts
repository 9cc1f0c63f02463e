// The entry page as the build makes it: its head, in order, and the icon it
// names, served beside it.
import { describe, expect, it } from 'vitest';
import { UI } from './lib/harness';

describe('the entry page', () => {
  it('declares its language, icon, viewport and title, loads one module script and one style sheet, and its icon is served', async () => {
    const html = await (await fetch(UI + '/', { signal: AbortSignal.timeout(30_000) })).text();
    expect(html.startsWith('<!doctype html>')).toBe(true);
    // Turkish, not the "en" of the other builds: the page's texts are Turkish,
    // and upper-cased headings follow the page's language (i to İ).
    expect(html).toMatch(/<html lang="tr"[ >]/);
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const tags = [...head.matchAll(/<(meta|link|title|script)\b[^>]*>/g)].map((m) => m[0]);
    expect(tags.slice(0, 4)).toEqual([
      '<meta charset="UTF-8" />',
      '<link rel="icon" type="image/x-icon" href="/favicon.ico" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no" />',
      '<title>',
    ]);
    expect(head).toContain('<title>Quorin Talvex</title>');
    expect(tags.slice(4)).toEqual([
      expect.stringMatching(/^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">$/),
      expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">$/),
    ]);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>|<style\b|\sstyle=/);

    const icon = await fetch(UI + '/favicon.ico', { signal: AbortSignal.timeout(30_000) });
    const bytes = Buffer.from(await icon.arrayBuffer());
    expect(icon.headers.get('content-type')).toBe('image/x-icon');
    // an icon directory (reserved 0, type 1) with its 16 and 32 pixel images
    expect([...bytes.subarray(0, 4)]).toEqual([0, 0, 1, 0]);
    expect([bytes[6], bytes[22]].sort()).toEqual([16, 32]);
  });
});
