"""Cases of bench/bench_local_services.py, one module per service; modules
whose names start with an underscore hold shared helpers, not cases."""
