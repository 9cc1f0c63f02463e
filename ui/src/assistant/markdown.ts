// Assistant answers as HTML, and what their links do. The answers can be
// steered by mail or file contents, so a link never navigates the
// application's own view: every activation goes to openLink, which lets only
// web and mail addresses out; pictures of other hosts wait for the reader, or
// an answer could carry what it read to such a host in a picture's address.
import { PUBLIC_WEB } from '../config';
import { renderMarkdownView, type Rendered } from '../shell/sanitize';
import { openLink } from '../shell/links';

export function assistantHtml(md: string, remote = false): Rendered {
  const { html, blocked } = renderMarkdownView(md, { breaks: true, remote });
  const t = document.createElement('template');
  t.innerHTML = html;
  for (const a of Array.from(t.content.querySelectorAll('a'))) {
    const href = a.getAttribute('href') ?? '';
    // the sanitiser leaves "#" where it removed an address
    if (!href || href.startsWith('#')) a.removeAttribute('href');
    a.removeAttribute('target');
    a.setAttribute('rel', 'noopener noreferrer');
  }
  return { html: t.innerHTML, blocked };
}

// The absolute address of a link of an answer; relative ones belong to the service's site.
export function linkTarget(href: string): string | null {
  try {
    return new URL(href, PUBLIC_WEB + '/').href;
  } catch {
    return null;
  }
}

function anchorOf(e: Event): HTMLAnchorElement | null {
  const el = e.target instanceof Element ? e.target.closest('a') : null;
  return el instanceof HTMLAnchorElement ? el : null;
}

// One handler for click, middle click (auxclick) and Enter on the rendered answer.
export function onAnswerActivate(e: Event) {
  const a = anchorOf(e);
  if (!a) return;
  if (e instanceof KeyboardEvent && e.key !== 'Enter') return;
  if (e.type === 'auxclick' && (e as MouseEvent).button !== 1) return;
  e.preventDefault();
  e.stopPropagation();
  const href = a.getAttribute('href');
  const url = href ? linkTarget(href) : null;
  // the shell's opener refuses what its scope does not grant; nothing to show
  if (url) void openLink(url).catch(() => {});
}
