#pragma once
// Opens a PDF with the application the desktop set up for PDF documents, named outright: never
// through the opener that picks a program by what a file looks like, which would hand a file
// a host made to whatever program claims its name or contents.
#include <string>

namespace session::printing {

// Starts the desktop's default application for "application/pdf" on the file and returns at
// once (nothing waits for that program). false, with a log line, when no application is set
// up for PDF or it could not be started.
bool openWithPdfApplication(const std::string& path);

}  // namespace session::printing
