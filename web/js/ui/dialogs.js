// Region module: mounted by the shell in its place in the start-up order.
// Its region is drawn by the frame's style sheets until it is filled.
export function mount() {}
