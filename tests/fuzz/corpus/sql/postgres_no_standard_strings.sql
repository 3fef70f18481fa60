SELECT 'a\'b; c'; SELECT E'\\'; SELECT 1;
