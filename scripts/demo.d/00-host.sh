# The host itself: the test module echoes its inputs back, first shown readably, then as JSON.
demo -n 3 build/bin/zulprobe.so echo seqseek '{"uint32": [[1, 2], [3, 4]]}' '["a", 2.5]'
demo --json -n 2 build/bin/zulprobe.so echo '{"uint64": 18446744073709551615}' '{"char": "r\u00e9ads.fa"}'
