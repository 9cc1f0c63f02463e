// The one policy for HTML from the service or from other members: Markdown is
// rendered, then cleaned. Active content goes with its content, event handlers
// go, only what Markdown itself produces stays, and links may only be http,
// https, mailto or relative.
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

// `breaks` turns every single line break into a line break.
export function renderMarkdown(md: string, opts: { breaks?: boolean } = {}): string {
  let html: string;
  try {
    html = marked.parse(md, { gfm: true, breaks: !!opts.breaks, async: false }) as string;
  } catch {
    const p = document.createElement('p');
    p.textContent = md;
    html = p.outerHTML;
  }
  return sanitizeHtml(html);
}
