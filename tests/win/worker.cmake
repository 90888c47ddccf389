# Whole runs of the update worker against repositories served on loopback.
set(_fixture ${CMAKE_SOURCE_DIR}/tests/worker/repo_fixture.py)
set(_repos ${CMAKE_BINARY_DIR}/worker-repos)
add_test(NAME worker_repos_make COMMAND /usr/bin/python3 ${_fixture} make ${_repos})
add_test(NAME worker_repos_serve COMMAND /usr/bin/python3 ${_fixture} serve ${_repos})
add_test(NAME worker_repos_stop COMMAND /usr/bin/python3 ${_fixture} stop ${_repos})
set_tests_properties(worker_repos_make PROPERTIES FIXTURES_SETUP worker_repos)
set_tests_properties(worker_repos_serve PROPERTIES FIXTURES_SETUP worker_server
                     FIXTURES_REQUIRED worker_repos)
set_tests_properties(worker_repos_stop PROPERTIES FIXTURES_CLEANUP worker_server)

varnelo_add_test(win_worker_tests
  SOURCES worker_test.cpp
  LIBRARIES varnelo_update varnelo_test_files)
set_tests_properties(win_worker_tests PROPERTIES FIXTURES_REQUIRED "worker_repos;worker_server")
