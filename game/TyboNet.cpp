// The game window's network side: the session set-up and the four game messages. The session
// and the messages come with the network play; until then nothing is sent and the game stays
// alone.
#include "game/TyboDIU.h"

const char* const OriginNames[3] = {"New Game", "New Ball", "Change Direction"};

bool TTyboForm::ConnectNetwork() {
  return true;
}

bool TTyboForm::NetworkConnected() {
  return false;
}

TBallOrigin TTyboForm::NewBallOrigin(bool Serve) const {
  if (!Serve) return boChangeDirection;
  // A serve at 0:0 starts a new game, whichever menu item served it.
  return FScore[0] + FScore[1] == 0 ? boNewGame : boNewBall;
}

void TTyboForm::SendBatPosition(float Pos) {}

void TTyboForm::SendNewBall(bool Serve) {}

void TTyboForm::SendBallOut() {}

void TTyboForm::SendLatencyProbe() {}
