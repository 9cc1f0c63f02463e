// The one policy for HTML from the service or from other members: Markdown is
// rendered, then cleaned. Active content goes with its content, event handlers
// go, only what Markdown itself produces stays, and links may only be http,
// https, mailto or relative. Pictures from other hosts are not loaded until the
// reader asks (a picture's address tells its host who read the text, and when).
import DOMPurify from 'dompurify';
import { marked } from 'marked';

const DROP = ['script', 'iframe', 'object', 'embed', 'style', 'form', 'noscript', 'template', 'frame', 'frameset'];
const SAFE_URL = /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;
const URL_ATTRS = ['href', 'src', 'xlink:href', 'action', 'formaction', 'poster', 'background', 'cite'];
// what the Markdown renderer writes, raw HTML in the text included
const TAGS = [
  'a', 'b', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'input', 'li', 'ol', 'p', 'pre', 's',
  'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul',
];
const ATTRS = ['href', 'title', 'src', 'alt', 'align', 'start', 'type', 'checked', 'disabled', 'class'];

let hooked = false;
function purifier() {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
      if (/^on/i.test(data.attrName)) data.keepAttr = false;
      if (URL_ATTRS.includes(data.attrName.toLowerCase())) {
        // eslint-disable-next-line no-control-regex -- control characters are what is removed
        const v = data.attrValue.replace(/[\u0000-\u0020\u007f-\u009f]/g, '');
        // a link keeps its place but goes nowhere; other addresses go
        if (!SAFE_URL.test(v)) {
          if (data.attrName.toLowerCase() === 'href') data.attrValue = '#';
          else data.keepAttr = false;
        }
      }
    });
  }
  return DOMPurify;
}

export function sanitizeHtml(html: string): string {
  return purifier().sanitize(html, {
    ALLOWED_TAGS: TAGS,
    ALLOWED_ATTR: ATTRS,
    FORBID_TAGS: DROP,
    ADD_FORBID_CONTENTS: DROP,
    FORBID_ATTR: ['style', 'srcset'],
    ALLOWED_URI_REGEXP: SAFE_URL,
    ALLOW_DATA_ATTR: false,
  }) as string;
}

export interface MarkdownOptions {
  // every single line break becomes a line break
  breaks?: boolean;
  // pictures from other hosts are loaded
  remote?: boolean;
}

export interface Rendered {
  html: string;
  // pictures from other hosts left out
  blocked: number;
}

// An address that leads to another host, however it is written ("//x", "\\x", "https:x"),
// whether the page itself is on a web address or on the shell's own scheme.
function remoteAddress(src: string): boolean {
  return ['https://here.invalid/', 'x-here://here.invalid/'].some((base) => {
    try {
      const u = new URL(src, base);
      return u.protocol !== new URL(base).protocol || u.host !== 'here.invalid';
    } catch {
      return false;
    }
  });
}

// Pictures from other hosts become their alternative text; other elements lose such an address.
function withoutRemote(html: string): Rendered {
  const t = document.createElement('template');
  t.innerHTML = html;
  let blocked = 0;
  let changed = false;
  for (const el of Array.from(t.content.querySelectorAll('[src]'))) {
    if (!remoteAddress(el.getAttribute('src') ?? '')) continue;
    changed = true;
    if (el.tagName !== 'IMG') {
      el.removeAttribute('src');
      continue;
    }
    blocked++;
    const stand = document.createElement('span');
    stand.className = 'md-remote-img';
    stand.title = 'Uzak resim';
    stand.textContent = el.getAttribute('alt') || 'resim';
    el.replaceWith(stand);
  }
  return { html: changed ? t.innerHTML : html, blocked };
}

export function renderMarkdownView(md: string, opts: MarkdownOptions = {}): Rendered {
  let html: string;
  try {
    html = marked.parse(md, { gfm: true, breaks: !!opts.breaks, async: false }) as string;
  } catch {
    const p = document.createElement('p');
    p.textContent = md;
    html = p.outerHTML;
  }
  const clean = sanitizeHtml(html);
  return opts.remote ? { html: clean, blocked: 0 } : withoutRemote(clean);
}

export function renderMarkdown(md: string, opts: MarkdownOptions = {}): string {
  return renderMarkdownView(md, opts).html;
}
