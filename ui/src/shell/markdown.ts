// Markdown of other members on a page: rendered through the one sanitiser,
// its remote pictures left out until the reader asks for them once.
import { computed, ref, watch } from 'vue';
import { renderMarkdownView, type MarkdownOptions } from './sanitize';

export function useMarkdown(texts: () => string[], opts: Omit<MarkdownOptions, 'remote'> = {}) {
  const remote = ref(false);
  const views = computed(() => texts().map((t) => (t ? renderMarkdownView(t, { ...opts, remote: remote.value }) : { html: '', blocked: 0 })));
  const blocked = computed(() => views.value.reduce((n, v) => n + v.blocked, 0));
  // another text asks again
  watch(() => texts().join('\u0000'), () => (remote.value = false));
  return { views, blocked, showRemote: () => (remote.value = true) };
}
