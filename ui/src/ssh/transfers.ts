// The SFTP panels' transfers, shared with the frame (its quit button asks
// before they are lost): the list of downloads and the uploads in flight.
import { reactive, ref } from 'vue';

export type DownloadStatus = 'downloading' | 'done' | 'error';
export interface DownloadRecord {
  id: number;
  name: string;
  localPath: string;
  status: DownloadStatus;
  error?: string;
}

export const sftpDownloads = reactive<DownloadRecord[]>([]);
// Files being sent by the SFTP panels now.
export const sftpUploads = ref(0);
