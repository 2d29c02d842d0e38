set(  runtime_test_TESTS)
