#pragma once
// The per-device callback table and the ONVIF event thread that delivers to it.

// Creates the table when it does not exist.
void onvif_callbacks_create();
// Frees the table and every pair in it.
void onvif_callbacks_free();
// Stops the event thread (running flag 0, wake, join); from inside the
// thread itself it is left to end on its own.
void onvif_event_thread_stop();
