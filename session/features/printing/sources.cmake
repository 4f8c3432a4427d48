# printing: nothing yet.
