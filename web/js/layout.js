// Widths of the body's five columns from the body's width, the window's
// width and the view settings. The list keeps at least 200 px: the details
// pane gives way first (its setting stays on), then the navigation pane
// shrinks towards 100 px.
export const NAV_MIN = 100;
export const DETAILS_MIN = 200;
export const LIST_MIN = 200;

export function bodyLayout(bodyWidth, windowWidth, settings) {
  const W = Math.max(0, bodyWidth);
  const navMax = Math.max(NAV_MIN, Math.trunc(windowWidth / 2));
  let nav = settings.navPane ? Math.min(Math.max(settings.navWidth, NAV_MIN), navMax) : 0;
  let det = settings.detailsOpen ? Math.max(settings.detailsWidth, DETAILS_MIN) : 0;
  const splits = () => (nav ? 1 : 0) + (det ? 1 : 0);
  if (det && W - nav - det - splits() < LIST_MIN) det = 0;
  if (nav && W - nav - splits() < LIST_MIN) nav = Math.max(NAV_MIN, W - splits() - LIST_MIN);
  const list = Math.max(0, W - nav - det - splits());
  return { nav, det, list, navSplit: nav ? 1 : 0, detSplit: det ? 1 : 0 };
}
