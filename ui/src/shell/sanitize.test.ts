// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown, renderMarkdownView, sanitizeHtml } from './sanitize';

describe('sanitizeHtml', () => {
  it.each([
    ['<p>a<script>alert(1)</script>b</p>', '<p>ab</p>'],
    ['<iframe src="https://x"></iframe><object data="x">t</object><embed src="x">', ''],
    ['<style>p{}</style><form><input></form>ok', 'ok'],
    ['<img src="x" onerror="alert(1)">', '<img src="x">'],
    ['<a href="javascript:alert(1)">x</a>', '<a href="#">x</a>'],
    ['<a href=" JaVa\tScRiPt:alert(1)">x</a>', '<a href="#">x</a>'],
    ['<a href="data:text/html,x">x</a>', '<a href="#">x</a>'],
    ['<img src="data:image/png;base64,AAAA">', '<img>'],
    ['<svg onload="alert(1)"><circle r="1"></circle></svg>', ''],
    ['<div class="x"><span>t</span><video src="https://v"></video></div>', 't'],
    ['<a href="https://a.test/p?q=1">x</a>', '<a href="https://a.test/p?q=1">x</a>'],
    ['<a href="mailto:a@b.test">x</a>', '<a href="mailto:a@b.test">x</a>'],
    ['<a href="/storage/files">x</a>', '<a href="/storage/files">x</a>'],
    ['<a href="ftp://x">x</a>', '<a href="#">x</a>'],
    ['<p style="color:red" onclick="x()">t</p>', '<p>t</p>'],
  ])('%s', (input, want) => {
    expect(sanitizeHtml(input)).toBe(want);
  });

  it('a Markdown link to a script address goes nowhere', () => {
    expect(renderMarkdown('[a](javascript:alert(1))')).toBe('<p><a href="#">a</a></p>\n');
  });

  it('renders ordinary Markdown unchanged', () => {
    expect(renderMarkdown('# Başlık\n\n- **bir**\n- [iki](https://x.test)\n\n`kod`')).toBe(
      '<h1>Başlık</h1>\n<ul>\n<li><strong>bir</strong></li>\n<li><a href="https://x.test">iki</a></li>\n</ul>\n<p><code>kod</code></p>\n',
    );
  });
});

describe('remote pictures', () => {
  it.each([
    ['![pixel](https://track.test/p.gif)', '<p><span class="md-remote-img" title="Uzak resim">pixel</span></p>\n', 1],
    ['![](http://track.test/p.gif)', '<p><span class="md-remote-img" title="Uzak resim">resim</span></p>\n', 1],
    ['<img src="//track.test/p.gif" alt="a">', '<span class="md-remote-img" title="Uzak resim">a</span>', 1],
    ['<img src="\\\\track.test\\p.gif" alt="b">', '<span class="md-remote-img" title="Uzak resim">b</span>', 1],
    ['<img src="https:track.test/p.gif" alt="c">', '<span class="md-remote-img" title="Uzak resim">c</span>', 1],
    ['<input type="image" src="https://track.test/i.gif">', '<input type="image">', 0],
    ['![yerel](resim.png) [bağ](https://a.test)', '<p><img src="resim.png" alt="yerel"> <a href="https://a.test">bağ</a></p>\n', 0],
  ])('%s', (md, html, blocked) => {
    expect(renderMarkdownView(md)).toEqual({ html, blocked });
  });

  it('are loaded when the reader asks', () => {
    expect(renderMarkdownView('![p](https://track.test/p.gif)', { remote: true })).toEqual({
      html: '<p><img src="https://track.test/p.gif" alt="p"></p>\n',
      blocked: 0,
    });
  });
});

