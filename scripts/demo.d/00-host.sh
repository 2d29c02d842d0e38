# The host itself: a call of the test module, which echoes its inputs back.
demo -n 3 build/bin/zulprobe.so echo '"seqseek"' '{"uint32": [1, 2, 3]}' '["a", 2.5]'
