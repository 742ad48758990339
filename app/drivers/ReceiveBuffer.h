#pragma once

class QAbstractSocket;
class QLoggingCategory;

// Asks for a rack's receive buffer on a bound socket (replies that arrive while the GUI thread
// is busy wait there instead of being dropped) and logs, once per process, what the system
// granted.
void growReceiveBuffer(QAbstractSocket& socket, const QLoggingCategory& category);
