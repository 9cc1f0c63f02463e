// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '../shell/sanitize';
import { appBody, appsQuery, averageRating, commentBody, commentsOf, fileForm, fileLabel, isWebAddress } from './apps';

describe('query and bodies', () => {
  it.each([
    [{}, 'page=1&pageSize=20'],
    [{ categoryId: null, search: '', sort: '' }, 'page=1&pageSize=20'],
    [{ categoryId: 3, search: 'a b', sort: 'downloads', page: 2 }, 'categoryId=3&search=a+b&sort=downloads&page=2&pageSize=20'],
    [{ sort: 'newest', pageSize: 5 }, 'sort=newest&page=1&pageSize=5'],
  ])('list %j', (q, want) => {
    expect(appsQuery(q)).toBe(want);
  });
  it('app bodies: keys in order, no category when none, the name trimmed', () => {
    const f = { name: ' Araç ', shortDescription: '', description: 'd', categoryId: null, repoUrl: 'https://r', websiteUrl: '' };
    expect(Object.entries(appBody(f))).toEqual([['name', 'Araç'], ['shortDescription', ''], ['description', 'd'], ['repoUrl', 'https://r'], ['websiteUrl', '']]);
    expect(Object.keys(appBody({ ...f, categoryId: 2 }))).toEqual(['name', 'shortDescription', 'description', 'categoryId', 'repoUrl', 'websiteUrl']);
  });
  it.each([
    [0, { comment: 'iyi' }],
    [3, { comment: 'iyi', rating: 3 }],
  ])('comment with rating %i', (rating, want) => {
    expect(commentBody('iyi', rating)).toStrictEqual(want);
  });
  it('multipart: the file first, empty fields left out', () => {
    const form = fileForm(new File(['x'], 'a.zip'), [['fileType', 'archive'], ['platform', '']]);
    expect([...form.keys()]).toEqual(['file', 'fileType']);
  });
  it('comments come as an array or under `comments`', () => {
    expect(commentsOf([{ id: 1 }])).toEqual([{ id: 1 }]);
    expect(commentsOf({ comments: [{ id: 2 }] })).toEqual([{ id: 2 }]);
    expect(commentsOf(null)).toEqual([]);
  });
});

describe('detail texts', () => {
  it.each([
    [[5, 4, 4], 4.3],
    [[4, 4, 4, 5], 4.3],
    [[4, 5], 4.5],
    [[3, 4, 4, 4, 4, 4, 4, 4], 3.9],
    [[], 0],
    [[null, 0], 0],
  ])('average of %j', (ratings, want) => {
    expect(averageRating(ratings.map((rating) => ({ rating })))).toBe(want);
  });
  it('halves go up', () => {
    // 4.25 exactly: 4, 4, 4, 5 → 4.25 → 4.3; 4.05 → 4.1 even though 4.05 * 10 is 40.4999…
    expect(averageRating([4, 4, 4, 5].map((rating) => ({ rating })))).toBe(4.3);
    expect(averageRating([...Array(19).fill(4), 5].map((rating) => ({ rating })))).toBe(4.1);
  });
  it.each([
    [{ platform: 'windows', fileType: 'installer' }, 'windows'],
    [{ platform: '', fileType: 'archive' }, 'archive'],
    [{ platform: null, fileType: '' }, 'Dosya'],
  ])('file label %j', (f, want) => {
    expect(fileLabel(f)).toBe(want);
  });
  it.each([
    ['https://code.example/x', true],
    ['http://a', true],
    ['ftp://a/b', false],
    ['javascript:alert(1)', false],
    ['', false],
    [null, false],
  ])('Repo link for %j', (url, want) => {
    expect(isWebAddress(url)).toBe(want);
  });
});

describe('descriptions and changelogs through the one sanitiser', () => {
  const md = (s: string) => renderMarkdown(s, { breaks: true });
  it.each([
    ['a script vanishes with its content', 'x<script>document.title="pwn"</script>y', '<p>xy</p>\n'],
    ['onclick is dropped', '<a href="https://a.test" onclick="x()">l</a>', '<p><a href="https://a.test">l</a></p>\n'],
    ['a javascript: link goes nowhere', '[l](javascript:alert(1))', '<p><a href="#">l</a></p>\n'],
    ['iframe, object, embed, style and form vanish', '<iframe src="https://x"></iframe><object>o</object><embed src="x"><style>*{}</style><form>f</form>', ''],
    ['a data: image is dropped', '![i](data:image/png;base64,AAAA)', '<p><img alt="i"></p>\n'],
    ['an svg with onload is inert', '<svg onload="alert(1)"><a href="javascript:x">s</a></svg>', '<p></p>\n'],
    ['single line breaks become breaks', 'bir\niki', '<p>bir<br>iki</p>\n'],
  ])('%s', (_n, input, want) => {
    expect(md(input)).toBe(want);
  });
  it('headings, lists, code, tables, https links and images render', () => {
    const out = md('## Sürüm\n\n- a\n- b\n\n```js\nx()\n```\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n[l](https://a.test) ![i](https://a.test/i.png)');
    expect(out).toContain('<h2>Sürüm</h2>');
    expect(out).toContain('<ul>\n<li>a</li>\n<li>b</li>\n</ul>');
    expect(out).toContain('<pre><code class="language-js">x()\n</code></pre>');
    expect(out).toContain('<th align="center">b</th>');
    // a picture from another host waits until the reader asks for it
    expect(out).toContain('<a href="https://a.test">l</a> <span class="md-remote-img" title="Uzak resim">i</span>');
    expect(renderMarkdown('![i](https://a.test/i.png)', { breaks: true, remote: true })).toBe('<p><img src="https://a.test/i.png" alt="i"></p>\n');
  });
});
