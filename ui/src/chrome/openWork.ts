// What quitting would end that the user may lose: terminals that are open and
// transfers under way. The top bar's quit button asks first while any is.
import { computed } from 'vue';
import { sftpDownloads, sftpUploads } from '../ssh/transfers';
import { useDownloadsStore } from '../storage/downloads';
import { useJobsStore } from '../shell/jobs';

export function useOpenWork() {
  const jobs = useJobsStore();
  const downloads = useDownloadsStore();
  // A terminal pane's activity is "ssh-" and its session; an activity that
  // reports progress is a transfer (storage and file-share uploads).
  const terminals = computed(() => jobs.running.filter((j) => j.id.startsWith('ssh-')).length);
  const transfers = computed(
    () =>
      jobs.running.filter((j) => typeof j.progress === 'number').length +
      downloads.activeCount +
      sftpDownloads.filter((d) => d.status === 'downloading').length +
      sftpUploads.value,
  );
  // The question to ask before quitting, or null when nothing would be lost.
  const question = computed(() => {
    const lost = [
      terminals.value ? `${terminals.value} açık terminal` : '',
      transfers.value ? `${transfers.value} süren aktarım` : '',
    ].filter(Boolean);
    return lost.length ? `${lost.join(' ve ')} kapanacak. Yine de çıkılsın mı?` : null;
  });
  return { terminals, transfers, question };
}
