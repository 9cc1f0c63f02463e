// The one quick-share upload at a time. Progress comes from the upload itself
// and from the service's own report; both may only raise the bar, and it stays
// below 100 until the upload has succeeded.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { API_BASE } from '../session/api';
import { useJobsStore } from '../shell/jobs';
import { PUBLIC_WEB, quickShareApi } from './api';
import { twoDecimalSize } from './sizes';

export const POLL_MS = 600;

// The id after "/d/" up to the next "/", "?" or "#".
export function idOfLink(link: string): string | null {
  const m = /\/d\/([^/?#]+)/.exec(link);
  return m ? m[1] : null;
}

// The service's clock for the poller; tests drive it.
export const pollClock = { wait: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)) };

export const useFileshare = defineStore('fileshare', () => {
  const uploading = ref(false);
  const percent = ref(0);
  const phase = ref('');
  const fileName = ref('');
  const totalSize = ref('');
  const error = ref('');
  const showResult = ref(false);
  const downloadLink = ref('');
  const deleteLink = ref('');

  async function uploadFile(file: File) {
    if (uploading.value) return;
    error.value = '';
    showResult.value = false;
    uploading.value = true;
    percent.value = 0;
    phase.value = 'Hazırlanıyor…';
    fileName.value = file.name;
    totalSize.value = twoDecimalSize(file.size);
    const jobs = useJobsStore();
    const jobId = 'fileshare:' + Date.now();
    jobs.start({ id: jobId, label: `Dosya Paylaşım: ${file.name}`, path: '/sharing/files', icon: 'pi pi-upload', progress: 0 });

    const raise = (p: number) => {
      const w = Math.min(99, Math.round(p));
      if (w <= percent.value) return;
      percent.value = w;
      phase.value = `Yükleniyor… %${w}`;
      jobs.update(jobId, { progress: w / 100 });
    };

    const s = await quickShareApi.start(file.name, file.size);
    if (!s.ok || !s.data?.uploadId) {
      error.value = s.error || 'Yükleme başlatılamadı';
      uploading.value = false;
      jobs.finish(jobId, 'error', error.value);
      return;
    }
    const uploadId = s.data.uploadId;
    let polling = true;
    const poller = (async () => {
      while (polling) {
        const p = await quickShareApi.progress(uploadId);
        if (!polling) break;
        if (p.ok && typeof p.data?.percent === 'number' && p.data.percent > percent.value) raise(p.data.percent);
        else if (percent.value === 0) phase.value = 'Yükleniyor…';
        await pollClock.wait(POLL_MS);
      }
    })();
    const r = await quickShareApi.upload(uploadId, file, (sent, total) => {
      if (total > 0) raise((sent / total) * 100);
    });
    polling = false;
    void poller;
    if (r.ok && r.data) {
      percent.value = 100;
      phase.value = 'Tamamlandı!';
      const d = r.data;
      downloadLink.value = d.downloadUrl || `${PUBLIC_WEB}/d/${d.id}`;
      deleteLink.value = d.deleteUrl || `${API_BASE}/files/delete/${d.id}?token=${d.deleteToken ?? ''}`;
      window.dispatchEvent(new CustomEvent('fileshare:uploaded', { detail: d }));
      showResult.value = true;
      uploading.value = false;
      jobs.finish(jobId, 'done');
    } else {
      error.value = r.error || 'Yükleme başarısız';
      uploading.value = false;
      jobs.finish(jobId, 'error', error.value);
    }
  }

  function reset() {
    showResult.value = false;
    uploading.value = false;
    percent.value = 0;
    phase.value = '';
    fileName.value = '';
    totalSize.value = '';
    downloadLink.value = '';
    deleteLink.value = '';
    error.value = '';
  }

  return { uploading, percent, phase, fileName, totalSize, error, showResult, downloadLink, deleteLink, uploadFile, reset };
});
