// Runs as soon as the host has seen window.__ready: the time it got there.
return JSON.stringify({ at: Date.now() });
