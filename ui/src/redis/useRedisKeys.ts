// The session's keys: a scan by pattern, their types for the badges, and the tree of them.
import { computed, ref, type Ref } from 'vue';
import { errorText } from '../shell/core';
import { buildKeyTree, redisApi, type RedisName } from './redis';
import type { Say } from './useRedisSaved';

export function useRedisKeys(say: Say, sessionId: Ref<string | null>) {
  const pattern = ref('*');
  const scanning = ref(false);
  const keys = ref<RedisName[]>([]);
  const types = ref<Record<string, string>>({});
  const tree = computed(() => buildKeyTree(keys.value));

  async function scan() {
    const id = sessionId.value;
    if (!id) return;
    scanning.value = true;
    try {
      const list = await redisApi.keys(id, pattern.value);
      keys.value = Array.isArray(list) ? list : [];
      try {
        types.value = (await redisApi.types(id, keys.value.slice(0, 2000))) ?? {};
      } catch {
        types.value = {};
      }
    } catch (e) {
      say(errorText(e));
    } finally {
      scanning.value = false;
    }
  }

  return { pattern, scanning, keys, types, tree, scan };
}
