#pragma once

// Gives the HTTP job API what it needs from the writer protocol (accounts,
// connection numbers and count), the status page (statistics) and the engine.
void installApiServices();
