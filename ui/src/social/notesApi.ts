// The visit report's calls live with the notes facade.
export { notesApi } from '../notes/api';
