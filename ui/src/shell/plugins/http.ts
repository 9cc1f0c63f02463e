// The HTTP plug-in: a fetch through the native side within the service's URL
// scope, answered as a standard Response.
import { invoke } from '../core';

const aborted = () => new DOMException('Request cancelled', 'AbortError');

export async function fetch(url: string, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal;
  if (signal?.aborted) throw aborted();
  const headers: [string, string][] = [];
  new Headers(init.headers).forEach((v, k) => headers.push([k, v]));
  let data: number[] | null = null;
  if (init.body != null) {
    const encoded = new Response(init.body as BodyInit);
    // a form's type carries the boundary its encoding chose
    const type = encoded.headers.get('content-type');
    if (type && !headers.some(([k]) => k === 'content-type')) headers.push(['content-type', type]);
    data = Array.from(new Uint8Array(await encoded.arrayBuffer()));
  }
  const rid = await invoke('plugin:http|fetch', {
    clientConfig: { method: init.method || 'GET', url, headers, data },
  });
  const cancel = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    const head = await invoke('plugin:http|fetch_send', { rid });
    if (signal?.aborted) throw aborted();
    const body = await invoke('plugin:http|fetch_read_body', { rid: head.rid });
    if (signal?.aborted) throw aborted();
    const status = head.status;
    const nullBody = status === 204 || status === 205 || status === 304;
    return new Response(nullBody ? null : new Uint8Array(body), {
      status,
      statusText: head.statusText,
      headers: head.headers,
    });
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}
