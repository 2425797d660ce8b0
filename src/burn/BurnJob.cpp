/*
 * Copies the job's request, times and medium data into the records the activity logs take, without
 * changing the job.
 */
#include "burn/BurnJob.h"

// A time the job has not reached yet is still 0 and is recorded as 0.
ActivityConnection BurnJob::activityConnection() const
{
    ActivityConnection connection;
    connection.connectTime = connectTime;
    connection.userName = userName;
    connection.bytesReceived = bytesReceived;
    connection.sessionOpenTime = sessionOpenTime;
    connection.burnRequestTime = burnRequestTime;
    connection.burnStartTime = burnStartTime;
    connection.clientTag = clientTag;
    connection.peerAddress = peerAddress;
    return connection;
}

// Reads only mediumInfo, so before the medium has been read the record holds that structure's
// initial values.
ActivityMedium BurnJob::activityMedium() const
{
    ActivityMedium medium;
    medium.blocksTotal = mediumInfo.blocksTotal;
    medium.blocksCurrent = mediumInfo.blocksCurrent;
    medium.blocksRemaining = mediumInfo.blocksRemaining;
    medium.sectorSize = mediumInfo.sectorSize;
    medium.erasable = mediumInfo.erasable;
    medium.manufacturerIndex = mediumInfo.manufacturerIndex;
    medium.writeSpeed = mediumInfo.writeSpeed;
    return medium;
}
