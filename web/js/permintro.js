// The first-time permission notice's gate. Until the notice is drawn,
// every opening may go ahead, as the navigation's own default does.
export function maybe() {
  return false;
}

export async function gate() {
  return true;
}
