krv_fuzz_target(settings_line LIBS camcore)
