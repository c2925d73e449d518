# The archive payload and client. The client tests run real HTTP(S) servers on loopback
# (cpp-httplib) and make certificates with the openssl tool.
quorel_add_test(quorel_archive_payload_tests
  SOURCES
    archive_payload_test.cpp
    unicode_text_test.cpp
  LIBS quorel_core)

pkg_check_modules(ARCHIVE_CLIENT_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
quorel_add_test(quorel_archive_client_tests
  SOURCES
    archive_client_test.cpp
  LIBS quorel_core PkgConfig::ARCHIVE_CLIENT_TEST_HTTPLIB)
