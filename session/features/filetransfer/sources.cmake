# filetransfer: nothing yet.
