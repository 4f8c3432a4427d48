# monitors: nothing yet.
