// Arguments as pages make them, Vue's reactive state whole and nested, and
// what must arrive: the JSON of the same plain values, or the window's refusal.
// Both bridges (the desktop window's and the Chromium stand-in) run these, so
// that the stand-in accepts and refuses what the window does. Each `args` is
// an expression evaluated in a page of the interface.

// A reactive object of the page's own Vue (the stores' state is reactive).
export const REACTIVE = `const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const reactive = (o) => {
    pinia.state.value.__plainProbe = o;
    const r = pinia.state.value.__plainProbe;
    delete pinia.state.value.__plainProbe;
    return r;
  };`;

export const CARRIED: { name: string; args: string; want: unknown }[] = [
  { name: 'a reactive object', args: `reactive({ id: 7, name: 'ad', on: true })`, want: { id: 7, name: 'ad', on: true } },
  {
    name: 'reactive objects nested in plain ones',
    args: `({ pk: reactive({ id: 7 }), values: { inner: reactive({ t: 'x', deeper: reactive({ n: 1 }) }) } })`,
    want: { pk: { id: 7 }, values: { inner: { t: 'x', deeper: { n: 1 } } } },
  },
  {
    name: 'a reactive array and an array of reactive objects',
    args: `({ ids: reactive([3, 1, 2]), rows: [reactive({ a: 1 }), reactive({ b: reactive([reactive({ c: 2 })]) })] })`,
    want: { ids: [3, 1, 2], rows: [{ a: 1 }, { b: [{ c: 2 }] }] },
  },
  {
    name: 'undefined inside, NaN and a date',
    args: `reactive({ a: undefined, b: [undefined, 1, NaN], c: { d: undefined, e: 2 }, at: new Date(0) })`,
    want: { b: [null, 1, null], c: { e: 2 }, at: '1970-01-01T00:00:00.000Z' },
  },
];

export const REFUSED: { name: string; args: string; error: string }[] = [
  { name: 'a function', args: `({ a: reactive({ cb: () => 1 }) })`, error: 'argument `args.value.a.cb` is a function; only plain data can be sent' },
  { name: 'a bigint in an array', args: `({ n: [1, 2n] })`, error: 'argument `args.value.n[1]` is a bigint; only plain data can be sent' },
  { name: 'a lone surrogate', args: `({ t: ['ok', 'a\\ud800b'] })`, error: 'argument `args.value.t[1]` is a text with a lone surrogate; only plain data can be sent' },
  {
    name: 'an object that holds itself',
    args: `(() => { const r = reactive({ x: 1 }); r.self = r; return r; })()`,
    error: 'argument `args.value.self` holds itself; only plain data can be sent',
  },
];

// The page script of one case: the value set in the store plug-in's file
// "plain.json", saved, and read back; a refusal is answered as { refused }.
export const storeRoundTrip = (args: string) => `${REACTIVE}
  const q = window.__QUORIN_INTERNALS__;
  const rid = await q.invoke('plugin:store|load', { path: 'plain.json' });
  try {
    await q.invoke('plugin:store|set', { rid, key: 'v', value: ${args} });
  } catch (e) {
    return { refused: typeof e === 'string' ? e : String(e && e.message) };
  }
  await q.invoke('plugin:store|save', { rid });
  return { got: await q.invoke('plugin:store|get', { rid, key: 'v' }) };`;

// A failed command as the page catches it: an Error of the native text and code.
export const FAILED = {
  script: `try {
    await window.__QUORIN_INTERNALS__.invoke('archive_list', { path: '/nonexistent/failed.zip' });
    return 'answered';
  } catch (e) {
    return { error: e instanceof Error, text: typeof e.message === 'string' && e.message.length > 0, code: e.code };
  }`,
  want: { error: true, text: true, code: 'not_found' },
};
