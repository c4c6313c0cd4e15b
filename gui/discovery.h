#pragma once
// Camera search: request datagrams, result entries and the two UDP exchanges.
