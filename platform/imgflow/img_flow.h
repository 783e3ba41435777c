// Stand-in for the SoC image library's flow and 3A middleware entry points. On a PC there is
// no image pipeline: the calls keep their state and, in simulation, journal themselves to
// $KRV_ROOT/sim/imgflow.log so tests can see what was set up and torn down.
#pragma once

// Creates the image flow on the open IAV descriptor: 0, or negative when the descriptor is
// not valid or a flow already exists.
int create_img_flow(int iav_fd);
// Destroys the image flow: 0, or -1 when none exists.
int destroy_img_flow(void);
// Starts the 3A middleware on the IAV descriptor: 0, or negative.
int mw_start_aaa(int iav_fd);
// 1 while a flow exists.
int img_flow_exists(void);
