// Friends and chat facades over the REST client; ids and texts from outside are
// encoded into their path segments here.
import { apiClient, seg } from '../session/api';

type Id = string | number;

export const friendsApi = {
  list: () => apiClient.get('/friends'),
  incoming: () => apiClient.get('/friends/requests/incoming'),
  outgoing: () => apiClient.get('/friends/requests/outgoing'),
  search: (q: string) => apiClient.get('/friends/search?q=' + encodeURIComponent(q)),
  sendRequest: (userId: Id) => apiClient.post('/friends/requests', { userId }),
  accept: (requestId: Id) => apiClient.post(`/friends/requests/${seg(requestId)}/accept`),
  reject: (requestId: Id) => apiClient.post(`/friends/requests/${seg(requestId)}/reject`),
  cancel: (requestId: Id) => apiClient.del(`/friends/requests/${seg(requestId)}`),
  remove: (friendId: Id) => apiClient.del(`/friends/${seg(friendId)}`),
  status: (userId: Id) => apiClient.get(`/friends/status/${seg(userId)}`),
};

export const chatApi = {
  conversations: () => apiClient.get('/chat/conversations'),
  messages: (friendId: Id, limit = 50, beforeId?: Id) =>
    apiClient.get(`/chat/messages/${seg(friendId)}?limit=${seg(limit)}` + (beforeId !== undefined && beforeId !== null ? `&beforeId=${seg(beforeId)}` : '')),
  send: (friendId: Id, content: string) => apiClient.post('/chat/messages', { receiverId: friendId, content }),
  sendFile: (friendId: Id, file: File) => {
    const form = new FormData();
    form.append('receiverId', String(friendId));
    form.append('file', file);
    return apiClient.upload('/chat/messages/file', form);
  },
  markRead: (friendId: Id) => apiClient.post(`/chat/read/${seg(friendId)}`),
  delete: (messageId: Id) => apiClient.del(`/chat/messages/${seg(messageId)}`),
  typing: (friendId: Id) => apiClient.post(`/chat/typing/${seg(friendId)}`),
  fileBlob: (fileId: Id) => apiClient.getBlob(`/chat/file/${seg(fileId)}`),
};
