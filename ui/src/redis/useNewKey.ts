// The new-key dialog: a name, a type and its rows, a TTL, made with one command or two.
import { reactive, type Ref } from 'vue';
import { errorText } from '../shell/core';
import { newKeyPlan, redisApi, type NewKeyType } from './redis';
import type { Say } from './useRedisSaved';

export function useNewKey(say: Say, sessionId: Ref<string | null>, scan: () => Promise<void>) {
  const dlg = reactive({ open: false, name: '', type: 'string' as NewKeyType, value: '', ttl: 0, items: [''], hash: [{ f: '', v: '' }], zset: [{ m: '', s: 0 }] });

  function openNewKey() {
    Object.assign(dlg, { open: true, name: '', type: 'string', value: '', ttl: 0, items: [''], hash: [{ f: '', v: '' }], zset: [{ m: '', s: 0 }] });
  }
  function dropRow<T>(rows: T[], i: number, empty: T) {
    rows.splice(i, 1);
    if (!rows.length) rows.push(empty);
  }
  async function createKey() {
    const id = sessionId.value;
    if (!id) return say('Anahtar adı gerekli');
    const plan = newKeyPlan(dlg);
    if ('error' in plan) return say(plan.error);
    try {
      if ('set' in plan) await redisApi.set(id, plan.set.key, plan.set.value, plan.set.ttl);
      else for (const c of plan.commands) await redisApi.command(id, c);
    } catch (e) {
      return say(errorText(e));
    }
    say('Anahtar oluşturuldu');
    dlg.open = false;
    await scan();
  }

  return { dlg, openNewKey, dropRow, createKey };
}
