/*
 * Puts the options back to defaults that depend on the protocol, which is itself kept: protocol 1
 * turns closeCD, joliet and rockRidge on, others turn them off.
 */
#include "burn/BurnOptions.h"

void BurnOptions::reset(int defaultSpeed)
{
    bool firstProtocol = protocol == 1;
    blankTOC = false;
    bootImage.reset();
    burnOffline = false;
    closeCD = firstProtocol;
    copies = 1;
    dao = false;
    dvdVideo = false;
    format = false;
    hfs = false;
    hideContents = false;
    joliet = firstProtocol;
    laserOff = false;
    manifestOnDisc = false;
    medium = mediumCDR;
    overburn = false;
    rockRidge = firstProtocol;
    speed = defaultSpeed;
    verify = false;
    warnIfNotEmpty = false;
}
