# Wake-on-LAN descriptions, built from the one source that reads them.
halvane_fuzz(wol_data_fuzz)
target_sources(wol_data_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/viewer/hostcommands/HLVWolData.cpp)
target_include_directories(wol_data_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
