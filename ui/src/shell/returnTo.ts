// The page the user left for a sign-in page, per window (session storage).
export const RETURN_TO_KEY = 'auth.returnTo';
const AUTH_PAGE = /^\/(login|register|verify|forgot)(\/|\?|$)/;

export function rememberReturnTo(fullPath: string): void {
  try {
    sessionStorage.setItem(RETURN_TO_KEY, fullPath);
  } catch {
    // storage refused: nothing to remember
  }
}

export function returnPath(): string {
  let v: string | null = null;
  try {
    v = sessionStorage.getItem(RETURN_TO_KEY);
  } catch {
    return '/home';
  }
  if (!v || AUTH_PAGE.test(v)) return '/home';
  return v;
}
