#pragma once
// The size of a parent window (a QWidget* passed as void*); 0 x 0 for null. UI thread.

void ParentWindowSize(void* parent, int& width, int& height);
