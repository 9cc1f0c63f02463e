// The notes facade over the REST client.
import { apiClient, seg } from '../session/api';

type Id = number | string;
export interface NoteBody {
  title: string;
  content: string;
  color: string;
}

export const notesApi = {
  getAll: () => apiClient.get('/notes'),
  getArchived: () => apiClient.get('/notes/archived'),
  getById: (id: Id) => apiClient.get(`/notes/${seg(id)}`),
  create: (body: NoteBody) => apiClient.post('/notes', body),
  update: (id: Id, body: NoteBody) => apiClient.put(`/notes/${seg(id)}`, body),
  remove: (id: Id) => apiClient.del(`/notes/${seg(id)}`),
  togglePin: (id: Id) => apiClient.post(`/notes/${seg(id)}/pin`),
  toggleArchive: (id: Id) => apiClient.post(`/notes/${seg(id)}/archive`),
  move: (id: Id, folderId: Id | null) => apiClient.post(`/notes/${seg(id)}/move`, { folderId }),
  getFolders: () => apiClient.get('/notes/folders'),
  getFolderNotes: (folderId: Id) => apiClient.get(`/notes/folders/${seg(folderId)}/notes`),
  createFolder: (body: { name: string; color: string }) => apiClient.post('/notes/folders', body),
  updateFolder: (id: Id, body: { name: string; color: string }) => apiClient.put(`/notes/folders/${seg(id)}`, body),
  deleteFolder: (id: Id) => apiClient.del(`/notes/folders/${seg(id)}`),
  addImage: (id: Id, file: File) => {
    const form = new FormData();
    form.append('file', file);
    return apiClient.upload(`/notes/${seg(id)}/images`, form);
  },
  deleteImage: (id: Id, imageId: Id) => apiClient.del(`/notes/${seg(id)}/images/${seg(imageId)}`),
  imageBlob: (imageId: Id) => apiClient.getBlob(`/notes/images/${seg(imageId)}/view`),
  addReminder: (id: Id, body: unknown) => apiClient.post(`/notes/${seg(id)}/reminders`, body),
  deleteReminder: (reminderId: Id) => apiClient.del(`/notes/reminders/${seg(reminderId)}`),
  telegramStatus: () => apiClient.get('/notes/telegram/status'),
  verifyTelegram: (code: string) => apiClient.post('/notes/telegram/verify-code', { code }),
  unlinkTelegram: () => apiClient.post('/notes/telegram/unlink'),
  testTelegram: () => apiClient.post('/notes/telegram/test'),
  trackVisit: () => apiClient.post('/notes/visit'),
  trackLeave: () => apiClient.post('/notes/leave'),
};
