// Test-mode hooks, mounted after the feature modules and only in test mode.
// Scripts reach the page through window.__vl; scenario steps that need
// more than that are added here.
export function mount() {}
