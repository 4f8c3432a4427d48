# windows: nothing yet.
