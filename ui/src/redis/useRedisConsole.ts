// The console: one command line at a time, its answer or error in the log, and a new scan
// after a command that changes keys.
import { ref, type Ref } from 'vue';
import { errorText } from '../shell/core';
import { needsRescan, redisApi, resultText, splitWords } from './redis';

export function useRedisConsole(sessionId: Ref<string | null>, scan: () => Promise<void>) {
  const consoleLine = ref('');
  const log = ref<{ cmd: string; result: string; error?: true }[]>([]);

  async function run() {
    const id = sessionId.value;
    const line = consoleLine.value.trim();
    if (!id || !line) return;
    try {
      const r = await redisApi.command(id, splitWords(line));
      log.value.push({ cmd: line, result: resultText(r) });
    } catch (e) {
      log.value.push({ cmd: line, result: errorText(e), error: true });
    }
    consoleLine.value = '';
    if (needsRescan(line)) await scan();
  }

  return { consoleLine, log, run };
}
