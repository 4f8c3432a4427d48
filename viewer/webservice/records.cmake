# viewer/webservice, the request and answer records: included from viewer/CMakeLists.txt so
# that the records build as their own library beside the request machinery.
halvane_library(viewer_wsrecords
  SOURCES
    webservice/HLVSignInRecords.cpp
    webservice/HLVGroupRecords.cpp
    webservice/HLVInstantAccessRecords.cpp
    webservice/HLVHostConfigRecords.cpp
    webservice/HLVOrganisationRecords.cpp
    webservice/HLVEmailAlertRelay.cpp
  DEPS
    viewer_webservice
)

halvane_test(viewer_wsrecords_test
  SOURCES
    webservice/HLVSignInRecords_test.cpp
    webservice/HLVGroupRecords_test.cpp
    webservice/HLVInstantAccessRecords_test.cpp
    webservice/HLVHostConfigRecords_test.cpp
    webservice/HLVEmailAlertRelay_test.cpp
    webservice/HLVRecordBodies_test.cpp
  DEPS viewer_wsrecords)
