// Likes of comments: one per user and comment, toggled.
export class Likes {
  constructor() {
    this.keys = new Set();
  }
  has(user, commentId) {
    return !!user && this.keys.has(`${user.id}:${commentId}`);
  }
  count(commentId) {
    return [...this.keys].filter((k) => k.endsWith(':' + commentId)).length;
  }
  // the like answer after toggling
  toggle(user, commentId) {
    const k = `${user.id}:${commentId}`;
    if (this.keys.has(k)) this.keys.delete(k);
    else this.keys.add(k);
    return { liked: this.keys.has(k), likeCount: this.count(commentId) };
  }
}
