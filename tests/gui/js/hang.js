// Never returns: the web process is ended from outside meanwhile.
await new Promise(() => {});
