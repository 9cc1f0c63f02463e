// The visit report of the notes area.
import { apiClient } from '../session/api';

export const notesApi = {
  visit: () => apiClient.post('/notes/visit', {}),
  leave: () => apiClient.post('/notes/leave', {}),
};
