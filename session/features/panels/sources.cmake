# panels: nothing yet.
