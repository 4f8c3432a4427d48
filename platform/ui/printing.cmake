# Printing: CUPS for the printer list and direct jobs, Qt's print dialog over QtPdf pages.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport Pdf)
find_package(Cups REQUIRED)
target_sources(platform_ui PRIVATE Printing.cpp Printing.h)
target_link_libraries(platform_ui PUBLIC Qt6::PrintSupport Qt6::Pdf Cups::Cups)
