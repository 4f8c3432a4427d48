# whiteboard: nothing yet.
