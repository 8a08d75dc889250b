"""`vexlin view`: a local web page over one project's graph."""
