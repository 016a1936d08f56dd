#pragma once

struct SubsystemServices;

// Hands the acquisition side's steps to the application core (the scan watcher's tick) and
// follows the patient changes that end the current study.
void RegisterAcquisitionServices(SubsystemServices &services);
