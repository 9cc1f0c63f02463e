// The selected key: its value by type (text or JSON, list, set, hash, sorted set), its TTL,
// edits through commands, renaming and deleting it.
import { computed, reactive, ref, shallowRef, type Ref } from 'vue';
import { errorText } from '../shell/core';
import { readKeyValue, type HashRows } from './keyValueText';
import {
  hexOfText, isJsonStructure, nameId, nameText, redisApi, sameName, selectionOf, sortedAfterRename, type KeyValue,
  type RedisName,
} from './redis';
import type { Ask, Say } from './useRedisSaved';

export interface KeyViewLink {
  sessionId: Ref<string | null>;
  keys: Ref<RedisName[]>;
  ask: Ask;
  // a key was chosen: the narrow page shows it
  onSelect: () => void;
}

function isJsonValue(t: string) {
  try {
    JSON.parse(t);
    return true;
  } catch {
    return false;
  }
}

export function useRedisKeyView(say: Say, link: KeyViewLink) {
  const { sessionId, keys } = link;
  const selected = shallowRef<RedisName | null>(null);
  // A value of a hundred thousand rows is read as it came, never made reactive row by row.
  const kv = shallowRef<KeyValue | null>(null);
  // A hash's fields and values in the server's order (kv's value is then null).
  const hashRows = shallowRef<HashRows>({ fields: [], values: [] });
  const text = ref('');
  const ttlField = ref(0);
  // 'bytes': a string that is not UTF-8, shown and saved as its bytes in hex
  const view = ref<'plain' | 'json' | 'bytes'>('plain');
  const addItem = ref('');
  const addField = reactive({ f: '', v: '' });
  const addZ = reactive({ m: '', s: 0 });

  // Only the last read counts: an answer that comes after another key was chosen (or the
  // session went) would show one key's value under another's name, and edit the wrong key.
  let reading = 0;
  // The key whose value is shown: another key's rows are never shown (and edited) under the
  // name of the one being read; the same key read again keeps its rows until the answer.
  let shownKey: string | null = null;
  async function select(key: RedisName) {
    link.onSelect();
    const id = sessionId.value;
    if (!id) return;
    selected.value = key;
    if (nameId(key) !== shownKey) {
      shownKey = null;
      kv.value = null;
      hashRows.value = { fields: [], values: [] };
    }
    const mine = ++reading;
    try {
      // Read from its text a slice at a time (the page answers between), then drawn in a
      // task of its own.
      const read = await readKeyValue(await redisApi.get(id, key), () => mine === reading);
      await new Promise((r) => setTimeout(r, 0));
      if (!read || mine !== reading) return;
      hashRows.value = read.rows ?? { fields: [], values: [] };
      kv.value = read.kv;
      shownKey = nameId(key);
      const s = selectionOf(read.kv);
      ttlField.value = s.ttlField;
      text.value = s.text;
      view.value = s.view;
    } catch (e) {
      if (mine === reading) say(errorText(e));
    }
  }
  const reread = () => selected.value && select(selected.value);
  const jsonNote = computed(() => (text.value.trim() === '' ? '' : isJsonValue(text.value) ? 'geçerli JSON' : 'geçersiz JSON'));
  function chooseView(v: 'plain' | 'json') {
    if (view.value === 'bytes') return;
    view.value = v;
    if (v === 'json' && isJsonStructure(text.value)) text.value = JSON.stringify(JSON.parse(text.value), null, 2);
  }
  function reformat(indent: boolean) {
    try {
      const v = JSON.parse(text.value);
      text.value = indent ? JSON.stringify(v, null, 2) : JSON.stringify(v);
    } catch {
      say('Geçersiz JSON');
    }
  }
  async function saveString() {
    const id = sessionId.value;
    if (!id || !selected.value) return;
    // Bytes are saved as the bytes the field spells, never as a text of them.
    const hex = view.value === 'bytes' ? hexOfText(text.value) : null;
    if (view.value === 'bytes' && hex === null) return say('Geçersiz onaltılık değer');
    try {
      await redisApi.set(id, selected.value, hex === null ? text.value : { hex }, ttlField.value > 0 ? ttlField.value : null);
      say('Kaydedildi');
      await reread();
    } catch (e) {
      say(errorText(e));
    }
  }
  async function applyTtl() {
    const id = sessionId.value;
    if (!id || !selected.value) return;
    try {
      await redisApi.expire(id, selected.value, Number(ttlField.value) || 0);
      say('TTL güncellendi');
      await reread();
    } catch (e) {
      say(errorText(e));
    }
  }
  async function change(words: (RedisName | number)[], ok?: string) {
    const id = sessionId.value;
    if (!id) return false;
    try {
      await redisApi.command(id, words.map((w) => (typeof w === 'number' ? String(w) : w)));
      if (ok) say(ok);
      await reread();
      return true;
    } catch (e) {
      say(errorText(e));
      return false;
    }
  }
  const k = () => selected.value as RedisName;
  async function listAdd() {
    if (await change(['RPUSH', k(), addItem.value])) addItem.value = '';
  }
  async function setAdd() {
    if (addItem.value === '') return;
    if (await change(['SADD', k(), addItem.value])) addItem.value = '';
  }
  async function hashAdd() {
    if (addField.f === '') return;
    if (await change(['HSET', k(), addField.f, addField.v])) Object.assign(addField, { f: '', v: '' });
  }
  async function zsetAdd() {
    if (addZ.m === '') return;
    if (await change(['ZADD', k(), String(Number(addZ.s) || 0), addZ.m])) Object.assign(addZ, { m: '', s: 0 });
  }
  function rename() {
    const id = sessionId.value;
    const from = selected.value;
    if (!id || !from) return;
    const to = window.prompt('Yeni anahtar adı:', nameText(from));
    if (!to || to === nameText(from)) return;
    return (async () => {
      try {
        await redisApi.command(id, ['RENAME', from, to]);
      } catch (e) {
        return say(errorText(e));
      }
      say('Yeniden adlandırıldı');
      selected.value = to;
      keys.value = sortedAfterRename(keys.value, from, to);
      await select(to);
    })();
  }
  function askDelete(key: RedisName) {
    link.ask('Anahtarı Sil', `“${nameText(key)}” silinsin mi?`, async () => {
      const id = sessionId.value;
      if (!id) return;
      try {
        await redisApi.del(id, key);
      } catch (e) {
        return say(errorText(e));
      }
      keys.value = keys.value.filter((x) => !sameName(x, key));
      if (sameName(selected.value, key)) clear();
      say('Silindi');
    });
  }
  function clear() {
    reading++;
    shownKey = null;
    selected.value = null;
    kv.value = null;
  }

  return {
    selected, kv, text, ttlField, view, addItem, addField, addZ, jsonNote, hashRows, select, chooseView, reformat,
    saveString, applyTtl, change, k, listAdd, setAdd, hashAdd, zsetAdd, rename, askDelete, clear,
  };
}
