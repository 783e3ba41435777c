krv_fuzz_target(settings_line LIBS camcore)
krv_fuzz_target(visca_dispatch LIBS funcUtil)
krv_fuzz_target(net_command LIBS camcore)
krv_fuzz_target(rtsp_request LIBS camcore)
